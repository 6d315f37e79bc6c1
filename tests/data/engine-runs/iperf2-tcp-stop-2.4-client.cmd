side=client port=15539 cmd=iperf -c 127.0.0.1 -p 15539 -e -i 1 -t 5
exit=0
