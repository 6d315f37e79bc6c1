side=client port=15598 cmd=iperf -c 127.0.0.1 -p 15598 -e -i 0.5 -t 1
exit=0
