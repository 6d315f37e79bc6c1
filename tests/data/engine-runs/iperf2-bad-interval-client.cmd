side=client port=15984 cmd=iperf -c 127.0.0.1 -p 15984 -e -i 0 -t 1
exit=0
