side=client port=15617 cmd=iperf -c 127.0.0.1 -p 15617 -i 1 -t 1
exit=0
